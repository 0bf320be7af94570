// Runs xmllint over an XML file that a test wrote: the tests take the word of an XML reader of
// their own instead of the writer's. scripts/setup.sh installs xmllint (libxml2-utils).
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// "" when `xmllint --noout` accepts the file; otherwise what it said (or that it is missing).
inline std::string XmllintComplaint(const std::string& path) {
  std::FILE* p = popen(("xmllint --noout '" + path + "' 2>&1; echo \"exit=$?\"").c_str(), "r");
  if (p == nullptr) return "xmllint could not be run";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  if (out == "exit=0\n") return "";
  if (out.find("exit=127") != std::string::npos) {
    return "xmllint is missing: scripts/setup.sh installs libxml2-utils";
  }
  return out;
}

}  // namespace testsupport

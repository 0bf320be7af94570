/*
 * Writes, checks and opens the header of record files, with every integer put through the
 * little-endian helpers at the RecordFile offsets. Refusals are recorded through ErrorHandling and
 * return false.
 */
#include "records/datafile.h"

#include <cstring>

#include "base/constants.h"
#include "records/byte_image.h"

namespace RecordFile {

void PutField(unsigned char slot[FIELD_SIZE], const char* field_name, unsigned char type,
              std::uint16_t size) {
  // The name keeps at most 12 characters: its slot always ends with a NUL.
  records::PutText(slot, field_name, FIELD_NAME_SIZE);
  // The type follows the 13-byte name and the size takes the last two bytes of the 16-byte slot.
  slot[FIELD_NAME_SIZE] = type;
  records::PutU16(slot + FIELD_NAME_SIZE + 1, size);
}

void BuildHeader(unsigned char header[HEADER_SIZE], const unsigned char* fields, unsigned count) {
  std::memset(header, 0, HEADER_SIZE);
  records::PutU32(header, MAGIC);
  // The count starts at zero; the file's length decides how many records there are.
  records::PutU32(header + COUNT_OFFSET, 0);
  records::PutU16(header + FIELD_COUNT_OFFSET, static_cast<std::uint16_t>(count));
  header[COUNTRY_OFFSET] = static_cast<unsigned char>(TARGET_CODE);
  header[VERSION_MAJOR_OFFSET] = static_cast<unsigned char>(Version::Major);
  header[VERSION_MINOR_OFFSET] = static_cast<unsigned char>(Version::Minor);
  std::memcpy(header + FIELDS_OFFSET, fields, static_cast<std::size_t>(count) * FIELD_SIZE);
}

bool CheckHeader(const unsigned char header[HEADER_SIZE], const char* path) {
  using ErrorHandling::ERR_OPEN;
  if (records::GetU32(header) != MAGIC) {
    return ErrorHandling::Return(ERR_OPEN, "%s: Wrong magic number", path);
  }
  const char country = static_cast<char>(header[COUNTRY_OFFSET]);
  // Another country is allowed only when the path equals FOREIGN_FILE exactly, so the same file
  // reached through a directory prefix is refused.
  if (country != TARGET_CODE && std::strcmp(path, FOREIGN_FILE) != 0) {
    return ErrorHandling::Return(ERR_OPEN, "%s: Wrong country (%c)", path, country);
  }
  return true;
}

bool OpenOrCreate(cmyio& file, const char* path, bool emptied) {
  if (cmyio::access(path, 0)) {
    return file.open(path, emptied ? cmyio::ReadWriteEmptied : cmyio::ReadWrite);
  }
  // A failed creation may mean another process made the file in the meantime, so it is looked for
  // again.
  if (file.create(path, PERMISSION)) return true;
  // Made by someone else in the meantime: open what is there.
  return cmyio::access(path, 0) &&
         file.open(path, emptied ? cmyio::ReadWriteEmptied : cmyio::ReadWrite);
}

}  // namespace RecordFile

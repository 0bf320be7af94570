// The host's reader of the audit tape.
//
// HostAudit works on a temporary working copy of a tape: the reader of an audit download file
// creates it (as "copy.aud", with its string table "strings.aud"), gives it the sequence number,
// writes each downloaded Z into it (NewZ, then RawWrite of the Z's bytes, which begin with the Z's
// ZETA marker), then opens the wanted Zs one by one (OpenZ) and turns each into a list of
// AuditNode trees (LeerJornada), one tree per top-level record: the Z's documents. Destroying the
// reader deletes both working files.
//
// Trees leave out the tape's string storage ("String", "StringText", "StringPrev", at any depth)
// and the "Close" records. A node's value is, by the tag's type: the tag's name for a group, the
// unpacked referenced text, the integer's digits, the decimal with exactly its coded decimals and
// '.', or empty for a text record; it is cut to 511 characters and, on request, converted from
// code page 850 to Windows-1252 (names never are).
//
// A damaged record is reported on the standard error and ends the reading of the group that
// holds it; the reading goes on at the level above, and at the top level it ends the Z, whose
// list then holds the nodes read so far. Reading always moves forward: a failed reference
// returns to just after itself, groups nest at most MAX_DEPTH deep, and nothing is read outside
// the open Z. The open Z's bytes are read once and held in memory, so references back into the
// Z read no file again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "host/tape/cinta_auditoria.h"

class HostAudit : public CintaAuditoria {
 public:
  struct AuditNode {
    Tags tag = Close;
    std::string name;
    std::string value;
    std::list<AuditNode> children;
  };

  // Groups nested deeper than this are a damaged record.
  static constexpr unsigned MAX_DEPTH = 32;
  // Room of a value text, end zero included.
  static constexpr unsigned VALUE_SIZE = 512;

  // Opens the tape (see CintaAuditoria) and makes it usable with Go(false, false, false). A
  // working file that fails throws CintaAuditoria::FileError, after the files it opened are
  // deleted; so does every later write that fails (the caller then destroys the reader).
  HostAudit(const char* path, bool create);
  // Closes both files and deletes "strings.aud" and the tape file.
  ~HostAudit() override;

  // Stores the sequence number in the header and writes the header.
  void SetSeqNum(unsigned long sequence);
  void SetSignature(const char* text);

  // Starts Z z (1 to 1901) at the checkpoint and prints "Z %u: %lu\n" on the standard output.
  bool NewZ(unsigned z);
  // Appends bytes at the checkpoint; returns the new checkpoint.
  uint64_t RawWrite(const unsigned char* data, unsigned length);
  // Positions the reader just after the marker of Z z; false (silently) when the Z is not on
  // the tape or its marker does not agree.
  bool OpenZ(unsigned z);
  // The check of OpenZ without opening the Z: whether the tape holds Z z. It reads the marker
  // alone, leaves the read position and writes nothing to the operation log.
  bool HasZ(unsigned z);
  // The open Z's top-level records as trees.
  std::list<AuditNode> LeerJornada(bool oem);
  // The same into `nodes`. The nodes that it held (the trees of the Z read before) are taken
  // apart first and serve as storage, so that reading Z after Z into one list allocates little.
  void LeerJornada(bool oem, std::list<AuditNode>& nodes);
  // The open Z's top-level records one at a time: the next one's tree, or null once the Z is
  // read (as LeerJornada reads it, a damaged record ending it). The tree lives until the next
  // call, the next OpenZ or LeerJornada, and its nodes then serve as storage, so that only one
  // document's tree is held and its memory stays in use. After LeerJornada the Z is read.
  const AuditNode* LeerDocumento(bool oem);

  // The steps of LeerJornada.
  bool ReadNode(std::list<AuditNode>& nodes, bool oem);
  // The next record's tag and its row, or null at the end of the Z or on a damaged tag.
  const TagDescription* LeerProximoTag(Tags& tag);
  bool LeerDatos(const TagDescription* row, char* text, unsigned size);
  // Reads a reference and the text it points to.
  bool LeerString(char* text, unsigned size);

  // Dumps Z z as XML into the file at `path`. No tool calls it.
  bool WriteXML(const char* path, unsigned z);

  uint64_t endOfZ() const { return endOfZ_; }

 private:
  // Reads the records of one level into `nodes`, or reads and drops them when it is null.
  bool ReadNode(std::list<AuditNode>* nodes, bool oem, unsigned depth);
  // One record of a level, with its group's records: Record when read (a damaged record inside
  // its group cut that group short), End at the level's Close, Failed (reported) at the level's
  // end or a damaged record.
  enum class Step { Record, End, Failed };
  Step ReadRecord(std::list<AuditNode>* nodes, bool oem, unsigned depth);
  // A node at the end of `nodes`, from the spare nodes when there are any.
  AuditNode& NewNode(std::list<AuditNode>& nodes);
  // The record's data as text into `text` (room `size`); its length in `length`.
  bool ReadValue(const TagDescription* row, char* text, unsigned size, unsigned& length);
  bool ReadReference(char* text, unsigned size, unsigned& length);
  // The texts of the open Z's String groups read so far, by their offset in the file: a flat
  // table whose entries keep their room from Z to Z. An entry's address holds until the next Add.
  class Texts {
   public:
    struct Text {
      uint64_t offset = 0;
      std::string text;
      std::string ansi;  // the text in Windows-1252, once asked for
      bool converted = false;
    };
    Text* Find(uint64_t offset);
    Text& Add(uint64_t offset, const char* text);
    void Clear();
    // The text converted from code page 850, converted once.
    static const std::string& Ansi(Text& text);

   private:
    size_t Slot(uint64_t offset) const;
    std::vector<Text> entries_;  // the first used_ are in use
    size_t used_ = 0;
    std::vector<uint32_t> slots_;  // 1 + an entry's index, 0 for none; a power of two of them
  };
  // The text that the reference at the read position points to, or null (reported).
  Texts::Text* Referenced();
  uint64_t EndOfZ(uint64_t offset);
  bool LeerTag();
  void PrintTag(const char* name, bool close);
  void PrintTag(const char* name, const char* text);
  void PrintTag(const char* name, unsigned number);
  void PrintTag(const char* name, const real_number<double>& number);
  static int Tab(int change);
  static std::string Tabs();

  // Closes both files and deletes those that were opened.
  void RemoveFiles();
  void RemoveOwn(cmyio& file, const char* path);

  uint64_t endOfZ_ = 0;
  // The offsets of the Zs' markers in order, then the file's length: where each Z ends. Found
  // at the first look after a write.
  std::vector<uint64_t> ends_;
  std::FILE* xml_ = nullptr;
  Texts texts_;
  // Nodes of trees handed back, kept for the next trees.
  std::list<AuditNode> spare_;
  // The document LeerDocumento handed out last (one node at most).
  std::list<AuditNode> document_;
  // The open Z's records are all read (or no Z is open).
  bool zRead_ = true;
};

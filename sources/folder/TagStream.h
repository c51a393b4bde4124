#pragma once

#include <taglib/tiostream.h>

#include <string>

class RegularFile;

// What TagLib reads a song file through: the descriptor of an already checked regular file
// (TagLib never opens the file by name), read-only, with a budget of bytes. TagLib reads a
// tag, an atom or a packet whole, as large as the file declares it: an embedded picture of
// hundreds of megabytes would be read (and copied) at every play. Past the budget, reads
// come back short, as at the end of the file, and Cut() tells that something was left out.
class TagStream : public TagLib::IOStream {
 public:
  // `file` must outlive the stream; `name` is its path (TagLib tells the format by it).
  TagStream(const RegularFile& file, std::string name, long budget);

  // Whether a read was cut short by the budget.
  bool Cut() const { return cut_; }

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void seek(long offset, Position from) override;
  long tell() const override { return position_; }
  long length() override { return length_; }
  void truncate(long) override {}

 private:
  int fd_;
  std::string name_;
  long length_;
  long position_ = 0;
  long budget_;  // bytes left to read
  bool cut_ = false;
};

#pragma once

#include <QIODevice>

#include <string>

// A seekable in-memory byte stream over a std::string, open for reading and writing from
// its creation. `GetString` collects a body in one so that the text it returns is built
// with a single copy.
class StringStream final : public QIODevice {
public:
  StringStream();

  const std::string& DataString() const { return data_; }
  // Hands the content over, leaving the stream empty.
  std::string TakeDataString();

  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(data_.size()); }

protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 size) override;

private:
  std::string data_;
};

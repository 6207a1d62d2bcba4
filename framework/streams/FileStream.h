#pragma once
#include <string>

#include "framework/streams/Stream.h"

namespace vexa {

// A file that cannot be created or opened: "Cannot create file "<name>". <reason>" and
// "Cannot open file "<name>". <reason>".
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

// Open modes of the file stream: fmCreate creates the file or truncates an existing
// one and opens it for reading and writing; the others open an existing file.
enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// A stream on a file (one descriptor, closed on destruction).
class TFileStream : public TStream {
  public:
    // `permissions` applies when fmCreate makes a new file (the umask still applies).
    TFileStream(const std::string& fileName, TFileMode mode, unsigned permissions = 0666);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

    const std::string& FileName() const { return fileName_; }

  protected:
    // Closes the file early (the destructor of a derived class that deletes it).
    void Close();

  private:
    std::string fileName_;
    int fd_ = -1;
};

// A file stream that deletes its file when it is destroyed (after closing it); a file
// that cannot be deleted stays, silently.
class TFileStreamDelete : public TFileStream {
  public:
    using TFileStream::TFileStream;
    ~TFileStreamDelete() override;
};

// A file stream on a new, empty temporary file (mode 0600) that is deleted with the
// stream. The extension is trimmed; an empty one or "." becomes ".vexatmp", and a
// missing leading dot is added. The file lies in the program's private temporary
// folder when there is one, else in the process's temporary folder.
class TFileStreamTemp : public TFileStreamDelete {
  public:
    explicit TFileStreamTemp(const std::string& Extension);

    static std::string NormalizeExtension(const std::string& Extension);
};

}  // namespace vexa

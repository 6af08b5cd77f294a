/*
 * Builds the Content an entry answers with, from its BodySource: empty or substituted text held in
 * memory, bytes generated from a seed, or a regular file read on demand. Each implementation
 * reports its size up front and fills a buffer for a byte range. Read returns false instead of
 * returning fewer bytes than asked.
 */
#include "Content.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine-case/GeneratedBytes.h"
#include "platform/UniqueFd.h"

namespace makersim {
namespace {

// Owns the descriptor, and its size is fixed at open from fstat. pread uses no shared file
// position, so reads for several connections do not disturb each other.
class FileContent : public Content {
 public:
  FileContent(plat::UniqueFd fd, uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
  uint64_t Size() const override { return m_size; }
  bool Read(uint64_t offset, char* buf, size_t n) const override {
    // Retries after EINTR and continues after partial reads. A read of 0 means the file ended
    // early, for example because it shrank after fstat, and the call fails.
    while (n > 0) {
      const ssize_t r = pread(m_fd.Get(), buf, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      buf += r;
      n -= static_cast<size_t>(r);
      offset += static_cast<uint64_t>(r);
    }
    return true;
  }

 private:
  plat::UniqueFd m_fd;
  uint64_t m_size;
};

// Bytes come from the seed and the offset, so any range can be served without storing the body.
class GeneratedContent : public Content {
 public:
  GeneratedContent(uint64_t size, uint64_t seed) : m_size(size), m_seed(seed) {}
  uint64_t Size() const override { return m_size; }
  bool Read(uint64_t offset, char* buf, size_t n) const override {
    // The subtraction form avoids overflow in offset + n. Example: with size 100, offset 90 and n
    // 20, 20 > 10 fails.
    if (offset > m_size || n > m_size - offset) return false;
    enginecase::GenerateBytes(m_seed, offset, buf, n);
    return true;
  }

 private:
  uint64_t m_size;
  uint64_t m_seed;
};

class TextContent : public Content {
 public:
  explicit TextContent(std::string text) : m_text(std::move(text)) {}
  uint64_t Size() const override { return m_text.size(); }
  bool Read(uint64_t offset, char* buf, size_t n) const override {
    // Same bounds rule as above. Offset equal to the size with n 0 is accepted.
    if (offset > m_text.size() || n > m_text.size() - offset) return false;
    std::memcpy(buf, m_text.data() + offset, n);
    return true;
  }

 private:
  std::string m_text;
};

}  // namespace

// text is the body text after substitution, passed in by the caller. It is used only for
// Kind::Text.
std::unique_ptr<Content> MakeContent(const BodySource& body, const std::string& text, std::string& error) {
  switch (body.kind) {
    case BodySource::Kind::None: return std::make_unique<TextContent>(std::string());
    case BodySource::Kind::Text: return std::make_unique<TextContent>(text);
    case BodySource::Kind::Generated: return std::make_unique<GeneratedContent>(body.size, body.seed);
    case BodySource::Kind::File: {
      plat::UniqueFd fd(open(body.path.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st {};
      // Only a regular file is accepted. When open and fstat succeed but the file is not regular,
      // errno can be 0, so ENOENT supplies a message.
      if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot open source file " + body.path + ": " + std::strerror(errno ? errno : ENOENT);
        return nullptr;
      }
      return std::make_unique<FileContent>(std::move(fd), static_cast<uint64_t>(st.st_size));
    }
  }
  // Reached only for a kind value outside the enumerators.
  error = "unknown body kind";
  return nullptr;
}

}  // namespace makersim

#include "net/node/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include <openssl/evp.h>

#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "net/records.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 64 * 1024;

struct Digest {
  Digest() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  std::string final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, out, &size);
    return std::string(reinterpret_cast<char*>(out), size);
  }
  EVP_MD_CTX* ctx;
};

Result<void> write_file(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("could not write the build", errno);
    if (n == 0) return Error("write zero");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string upload_answer(bool ok, std::string_view message) {
  Result<std::string> text = proto::to_json_text(UploadReply{ok, std::string(message)}, json::Layout::Compact);
  return text ? std::move(*text) : std::string();
}

boost::asio::awaitable<Result<void>> receive_upload(quic::Stream& stream) {
  Result<std::string> size_bytes = co_await stream.read_exact(8);
  if (!size_bytes) co_return std::move(size_bytes).error();
  std::uint64_t size = 0;
  for (char c : *size_bytes) size = (size << 8) | static_cast<std::uint8_t>(c);
  if (size > kLargestUpload) co_return Error("build too large: " + std::to_string(size) + " bytes");
  Result<std::string> digest = co_await stream.read_exact(32);
  if (!digest) co_return std::move(digest).error();

  const fs::path folder = paths::voro_home() / "versions";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) co_return Error(error.message()).context("could not make " + folder.string());
  const fs::path staging = folder / (".incoming-" + std::to_string(::getpid()));
  UniqueFd file(::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) co_return errno_error("could not open " + staging.string(), errno);

  Digest hash;
  for (std::uint64_t left = size; left > 0;) {
    Result<std::string> some = co_await stream.read_some(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left)));
    if (!some) co_return std::move(some).error();
    if (some->empty()) co_return Error("the upload stopped halfway");
    hash.update(*some);
    if (Result<void> w = write_file(file.get(), *some); !w) co_return w;
    left -= some->size();
  }
  if (::close(file.release()) != 0) co_return errno_error("could not write the build", errno);

  if (hash.final() != *digest) {
    fs::remove(staging, error);
    if (Result<void> w = co_await stream.write_all(upload_answer(false, "the file arrived corrupted")); !w) co_return w;
    co_return co_await stream.finish();
  }
  if (::chmod(staging.c_str(), 0755) != 0) co_return errno_error("could not make " + staging.string() + " executable", errno);
  if (Result<void> w = co_await stream.write_all(upload_answer(true, "instalando")); !w) co_return w;
  if (Result<void> f = co_await stream.finish(); !f) co_return f;
  runner::Command command{staging.string(), {"host", "up"}};
  command.new_session = true;
  Result<runner::Child> started = runner::spawn(command, runner::SpawnOptions{});
  if (!started) co_return std::move(started).error();
  co_return Result<void>{};
}

}  // namespace net

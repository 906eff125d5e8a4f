/*
 * Reads and writes property lists kept as binary files in the documents directory, by name. A
 * write serializes the value, writes it to a temporary sibling, flushes it and renames it over the
 * file, so the file is either the old one or the new one whole. Asynchronous writes run in order
 * on one serial queue, and a counter tracks those queued and not yet finished. The latest form
 * asks for the value only when the write runs, so it can write what is current then, or skip the
 * write.
 */
#include "tagmanager/base/TAGPropertyListUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tagmanager/base/TAGLog.h"

namespace {

// Writes `bytes` to a temporary sibling of `path`, flushes it and renames it over `path`;
// the reason on failure.
std::optional<std::string> writeAtomically(const std::string& path, const std::string& bytes) {
  // mkstemp replaces the X's in place; the file sits beside the target, so the rename stays on one
  // file system.
  std::string temporary = path + ".XXXXXX";
  platform::Descriptor fd(mkstemp(temporary.data()));
  if (!fd) return std::string(std::strerror(errno));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    // A write cut short by a signal is retried; a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = std::strerror(errno);
      // The descriptor is closed before the temporary file is unlinked.
      fd.reset();
      ::unlink(temporary.c_str());
      return reason;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // A failed close loses what the file system had not written yet: it fails the write.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return reason;
  }
  return std::nullopt;
}

// One serial queue, so writes land in the order they were asked for. Never destroyed: writes
// may still be queued when the process exits.
std::shared_ptr<platform::dispatch::Queue> writeQueue() {
  static const auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::Queue::serial("tagmanager.propertylist"));
  return *queue;
}

// Incremented before the write is queued, so pendingWrites never misses a write that is queued.
std::atomic<std::size_t> gPendingWrites{0};

bool writeToPath(const std::string& path, const std::string& name, const platform::Value& data) {
  platform::Error error;
  std::optional<std::string> bytes =
      platform::PropertyListSerialization::binaryDataWithPropertyList(data, &error);
  if (!bytes) {
    TAGLog::warning("Failed to Write property list " + name + " with error " +
                    error.localizedDescription());
    return false;
  }
  if (auto failure = writeAtomically(path, *bytes)) {
    TAGLog::warning("Failed to Write property list " + name + " with error " + *failure);
    return false;
  }
  return true;
}

}  // namespace

std::string TAGPropertyListUtil::plistFilePath(const std::string& name) {
  return platform::Paths::join(platform::Paths::documents(), name);
}

std::optional<platform::Value> TAGPropertyListUtil::readPropertyList(const std::string& name) {
  std::string path = plistFilePath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    TAGLog::debug("No plist file: " + path + " found.");
    return std::nullopt;
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  platform::PropertyListFormat format = platform::PropertyListFormat::Binary;
  platform::Error error;
  // format is passed in as binary and reports the format found.
  auto list = platform::PropertyListSerialization::propertyListWithData(bytes, &format, &error);
  if (!list) {
    TAGLog::info("Error reading plist: " + error.localizedDescription() +
                 ", format: " + std::to_string(static_cast<int>(format)));
  }
  // Absent when the file cannot be parsed, too.
  return list;
}

bool TAGPropertyListUtil::writePropertyList(const std::string& name, const platform::Value& data) {
  return writeToPath(plistFilePath(name), name, data);
}

void TAGPropertyListUtil::writePropertyListAsync(const std::string& name, platform::Value data) {
  writeLatestPropertyListAsync(name, [data = std::move(data)](platform::Value& latest) {
    // Each run copies the captured value, leaving the capture unchanged.
    latest = data;
    return true;
  });
}

void TAGPropertyListUtil::writeLatestPropertyListAsync(
    const std::string& name, std::function<bool(platform::Value&)> latest) {
  ++gPendingWrites;
  writeQueue()->async([path = plistFilePath(name), name, latest = std::move(latest)] {
    platform::Value data;
    // When latest answers false, nothing is written, but the count still goes down.
    if (latest(data)) writeToPath(path, name, data);
    --gPendingWrites;
  });
}

std::size_t TAGPropertyListUtil::pendingWrites() { return gPendingWrites.load(); }

bool TAGPropertyListUtil::removePropertyList(const std::string& name) {
  std::string path = plistFilePath(name);
  // A missing file answers false without logging.
  if (::unlink(path.c_str()) == 0) return true;
  if (errno != ENOENT) {
    TAGLog::error("Error clearing out plist: " + path + " with error: " + std::strerror(errno));
  }
  return false;
}

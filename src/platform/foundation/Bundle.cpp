/*
 * Keeps the process-wide application bundle: a dictionary of information values behind a mutex,
 * seeded with compiled-in defaults, and a resource folder. The folder comes from an explicit
 * setting, else the environment, else a compiled-in default. The four named accessors each read
 * one key through objectForInfoDictionaryKey, and pathForResource resolves a file name against the
 * folder current at the time of the call.
 */
#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Paths.h"

#ifndef CHENGHENG_DEFAULT_RESOURCES
// The fallback used when the build defines no folder.
#define CHENGHENG_DEFAULT_RESOURCES "resources"
#endif

namespace platform {

Bundle& Bundle::main() {
  // Never destroyed: read by threads that may outlive static destruction.
  static auto* bundle = new Bundle;
  return *bundle;
}

Bundle::Bundle()
    : info_{{"CFBundleName", "chengheng"},
            {"CFBundleIdentifier", "com.chengheng.app"},
            {"CFBundleVersion", "1.0"},
            {"CFBundleShortVersionString", "1.0"}} {}

std::optional<Value> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  MutexLock lock(mutex_);
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

void Bundle::setInfo(const std::string& key, Value value) {
  MutexLock lock(mutex_);
  info_[key] = std::move(value);
}

// A missing key reads as an empty string.
static std::string textOf(const std::optional<Value>& v) { return v ? v->stringValue() : ""; }

std::string Bundle::name() const { return textOf(objectForInfoDictionaryKey("CFBundleName")); }
std::string Bundle::identifier() const {
  return textOf(objectForInfoDictionaryKey("CFBundleIdentifier"));
}
std::string Bundle::version() const {
  return textOf(objectForInfoDictionaryKey("CFBundleVersion"));
}
std::string Bundle::shortVersion() const {
  return textOf(objectForInfoDictionaryKey("CFBundleShortVersionString"));
}

std::string Bundle::resourcePath() const {
  // An explicit path wins. An empty one counts as unset, so setting "" falls back to the later
  // choices.
  if (std::string set = resourcePath_.get(); !set.empty()) return set;
  // An empty environment value also counts as unset.
  if (const char* env = std::getenv("CHENGHENG_RESOURCES"); env && *env) return env;
  return CHENGHENG_DEFAULT_RESOURCES;
}

void Bundle::setResourcePath(const std::string& path) { resourcePath_.set(path); }

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& extension) const {
  if (name.empty()) return std::nullopt;
  // Example: "logo" and "png" give "logo.png"; an empty extension gives "logo".
  std::string file = extension.empty() ? name : name + "." + extension;
  std::string path = Paths::join(resourcePath(), file);
  std::error_code error;
  // The error_code overload does not throw. A filesystem error or a path that is not a regular
  // file, such as a folder, gives nullopt.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace platform

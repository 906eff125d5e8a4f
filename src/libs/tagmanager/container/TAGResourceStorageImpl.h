#pragma once
// TAGResourceStorageImpl: one container's saved copy, the file "resource_<id>" under
// Library/"Application Support"/"Tags"/"TagManager" holding exactly one serialised resource with
// its time stamp, and the default containers in the bundle (resource named by the id: no
// extension for the binary form, "plist" and "json" for the others).
//
// Disk reads report to the load callback on the main queue: `onSuccess` with the saved copy, or
// `onFailure` 1 (no saved copy, or the container is being previewed) or 2 (the file does not
// parse, or the data folder cannot be made). A write replaces the file as a whole (a temporary
// sibling renamed over it), so a reader never sees half a file and a failed write leaves none.
// Saves keep the order they were asked in, in whatever order they run: a save never replaces a
// copy saved after it was asked for. A save writes under the home current when it was asked for.
//
// Any thread may call; reads and writes run on the global queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Guarded.h"
#include "platform/foundation/SharedObject.h"
#include "tagmanager/container/TAGResourceStorage.h"
#include "tagmanager/values/TAGTypeOrFailure.h"

class TAGResourceStorageImpl : public TAGResourceStorage,
                               public std::enable_shared_from_this<TAGResourceStorageImpl> {
  CH_SHARED_OBJECT(TAGResourceStorageImpl)

 public:
  using Outcome = TAGTypeOrFailure<tagpb::TAGPResourceWithMetadata>;

  // The data folder, made when missing; raises "UnableToCreateDataDirectory" when it cannot be.
  static std::string dataPath();
  static std::string dataPathUnder(const std::string& home);
  std::string resourceFilename() const;

  void loadResourceFromDiskInBackground() override;
  Outcome loadResourceFromDisk();
  void saveResourceToDiskInBackground(
      std::shared_ptr<const tagpb::TAGPResourceWithMetadata> resource) override;
  void saveResourceToDiskInBackground(
      std::shared_ptr<const tagpb::TAGPResourceWithMetadata> resource,
      std::function<void(bool)> resultBlock);
  // Saves at once under the current home, on the caller's thread.
  bool saveResourceToDisk(const tagpb::TAGPResourceWithMetadata& resource);
  // Tests: runs on the saving thread as each save starts.
  void setWillWriteForTesting(
      std::function<void(const tagpb::TAGPResourceWithMetadata&)> willWrite);

  std::shared_ptr<const tagpb::TAGPResource> loadResourceFromContainerFile(
      const std::string& containerId) override;
  std::shared_ptr<const TAGExpandedResource> loadExpandedResourceFromJsonFile(
      const std::string& containerId) override;
  std::shared_ptr<const TAGExpandedResource> loadExpandedResourceFromPlistFile(
      const std::string& containerId) override;

  std::shared_ptr<LoadCallback> loadCallback() const override { return _loadCallback.get(); }
  void setLoadCallback(std::shared_ptr<LoadCallback> callback) override {
    _loadCallback.set(std::move(callback));
  }

 protected:
  explicit TAGResourceStorageImpl(std::string containerId) : containerId_(std::move(containerId)) {}

 private:
  std::string resourceFilenameUnder(const std::string& home) const;
  // Writes the save numbered `number` (see saveResourceToDiskInBackground) unless a later one
  // has been written to the same file.
  bool saveResourceToDisk(const tagpb::TAGPResourceWithMetadata& resource, const std::string& home,
                          std::uint64_t number);

  const std::string containerId_;
  platform::Guarded<std::shared_ptr<LoadCallback>> _loadCallback;
  platform::Guarded<std::function<void(const tagpb::TAGPResourceWithMetadata&)>>
      willWriteForTesting_;
};

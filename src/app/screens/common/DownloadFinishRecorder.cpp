#include "screens/common/DownloadFinishRecorder.h"

#include "download/DownloadNotifications.h"
#include "download/DownloadUtil.h"
#include "model/GlobalModel.h"

namespace {

// The row of the lecture a notice names by its download key: the lecture id and year of the key,
// the login model's user and region. Absent for a key that names no year.
struct RowKey {
  platform::Value userId, cwId, areaCode, year;
};

std::optional<RowKey> rowOf(const platform::Notification& notification) {
  const platform::Value* key = platform::find(notification.userInfo, kCwIdKey);
  if (!key) return std::nullopt;
  const std::string text = key->stringValue();
  const std::optional<std::string> year = DownloadUtil::getAbsoluteToRealYear(text);
  if (!year) return std::nullopt;
  auto model = GlobalModel::sharedModel();
  return RowKey{platform::Value(model->userId()),
                platform::Value(DownloadUtil::getAbsoluteToRealCWId(text)),
                platform::Value(model->areaCode().value_or("")),
                platform::Value(platform::leadingInteger(*year))};
}

}  // namespace

DownloadFinishRecorder::DownloadFinishRecorder()
    : observer_(platform::NotificationCenter::defaultCenter().addObserver(
          kCellFinish, [this](const platform::Notification& n) { cellFinish(n); })),
      failureObserver_(platform::NotificationCenter::defaultCenter().addObserver(
          kCellNetworkError, [this](const platform::Notification& n) { cellFailed(n); })) {}

DownloadDao& DownloadFinishRecorder::dao() {
  // Made on the first notice: the database lies under the home of the login, not of the launch.
  if (!dao_) dao_ = std::make_unique<DownloadDao>();
  return *dao_;
}

void DownloadFinishRecorder::cellFinish(const platform::Notification& notification) {
  auto row = rowOf(notification);
  if (!row) return;
  dao().update(row->userId, row->cwId, platform::Value(DownloadDao::kStateFinished), row->areaCode,
               row->year);
}

void DownloadFinishRecorder::cellFailed(const platform::Notification& notification) {
  auto row = rowOf(notification);
  if (!row) return;
  const platform::Value* value = platform::find(notification.userInfo, kErrorKey);
  auto error = value ? value->object<platform::Error>() : nullptr;
  dao().setFailure(row->userId, row->cwId, row->areaCode, row->year, error.get());
}

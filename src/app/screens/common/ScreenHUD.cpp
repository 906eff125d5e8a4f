/*
 * Helpers the screens call around a network request. showWaitHUD puts the view's reusable progress
 * HUD into the caller's pointer, and hideWaitHUD and isWaitHUDShown then work on that pointer.
 * showLoadFailure hides that HUD, shows the network notice, and puts the retry button where the
 * list was.
 */
#include "screens/common/ScreenHUD.h"

#include <cerrno>

#include "alerts/NoticeHUDView.h"
#include "widgets/ProgressHUD.h"

namespace screenhud {

void showWaitHUD(std::shared_ptr<ProgressHUD>& hud, const std::shared_ptr<platform::View>& view,
                 const std::string& label) {
  hud = ProgressHUD::reusableHUDForView(view);
  hud->setLabelText(label);
  hud->show(true);
}

void hideWaitHUD(const std::shared_ptr<ProgressHUD>& hud) {
  if (hud) hud->setHidden(true);
}

bool isWaitHUDShown(const std::shared_ptr<ProgressHUD>& hud) { return hud && !hud->isHidden(); }

void showNetworkNotice() { NoticeHUDView::hudWithBody("请检查网络", 3, 2.0, true); }

bool isNoSpace(const platform::Error& error) {
  return error.domain() == platform::kPOSIXErrorDomain && error.code() == ENOSPC;
}

void showLoadFailure(const std::shared_ptr<ProgressHUD>& hud, platform::View& retry,
                     platform::View& list) {
  hideWaitHUD(hud);
  showNetworkNotice();
  retry.setHidden(false);
  list.setHidden(true);
}

}  // namespace screenhud

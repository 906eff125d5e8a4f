/*
 * Plays a movie from a URL: it loads the movie in stages, keeps the playback position on a clock,
 * and draws frames through a MovieFrameDecoder. A play() with nothing loaded starts the load. The
 * playlist is fetched; playlistArrived parses it and fetches the head of the first segment;
 * segmentArrived checks that head; tryDecoding asks the decoder for the start and arms a timeout;
 * decodingTried either loads the movie or fails the load. While Playing, the position is position_
 * plus the time since anchor_, so every change of position also resets anchor_. The end timer and
 * the load timeout are registered on the main run loop with `this` as owner, so one
 * cancelPerforms(this) removes both. Callbacks hold weak pointers, so a destroyed controller is
 * never called back.
 */
#include "platform/media/MoviePlayerController.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/media/HLSPlaylist.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MovieFrameDecoder.h"
#include "platform/media/MovieFrameView.h"
#include "platform/media/ResourceFetcher.h"
#include "platform/net/URLError.h"
#include "platform/ui/View.h"

namespace platform {

namespace {

// The monotonic clock is used so that a change to the wall clock never moves the playback
// position.
MonoTime now() { return Clock::shared()->monotonicNow(); }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

bool isSeeking(MoviePlaybackState state) {
  return state == MoviePlaybackState::SeekingForward ||
         state == MoviePlaybackState::SeekingBackward;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool isRemote(const std::string& url) {
  auto scheme = url.substr(0, url.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https";
}

// The delay until `seconds` from now, rounded up to the clock's tick: an end timer that fired a
// fraction of a tick early would find the movie not quite over and wait again for nothing.
Duration delayUntil(double seconds) {
  // A negative time, as when the position is already at or past the end, gives no delay at all.
  return std::chrono::ceil<Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

// How far the position may move from the frame shown before another is decoded: about one
// frame of a lecture video.
constexpr double kFrameTolerance = 0.04;

// How long loading (the playlist, then the head of the first segment) may take in all, by the
// shared clock: a server that trickles its answer fails the load rather than keep it waiting.
constexpr double kLoadSeconds = 20;

// What the player needs of the first segment to start: what its probe reads first (the rest is
// the frame decoder's to read as it plays), or the whole of a shorter segment.
constexpr std::uint64_t kFirstSegmentHeadBytes = MediaProbe::kFirstProbeBytes;

}  // namespace

MoviePlayerController::MoviePlayerController(std::string contentURL)
    : contentURL_(std::move(contentURL)), view_(MovieFrameView::create()) {
  assertMainThread("MoviePlayerController::create");
  // The application posts its life cycle on the main thread, where the player lives; the tokens
  // end with the player, so `this` never outlives them.
  auto& center = NotificationCenter::defaultCenter();
  backgroundObserver_ =
      center.addObserver(kApplicationDidEnterBackgroundNotification,
                         [this](const Notification&) { applicationDidEnterBackground(); });
  foregroundObserver_ =
      center.addObserver(kApplicationWillEnterForegroundNotification,
                         [this](const Notification&) { applicationWillEnterForeground(); });
}

// The view can outlive the controller because view() hands it out, so its drawing observer is
// cleared here along with the fetch and the timers.
MoviePlayerController::~MoviePlayerController() {
  if (fetch_) fetch_->cancel();
  RunLoop::main()->cancelPerforms(this);
  view_->setDrawingObserver(nullptr);
}

std::shared_ptr<View> MoviePlayerController::view() const { return view_; }

void MoviePlayerController::setContentURL(std::string url) {
  assertMainThread("MoviePlayerController::setContentURL");
  // This is read before dropContent resets the state. A finish notification is posted only when
  // there was content to finish.
  bool hadContent = isLoading() || isLoaded();
  dropContent();
  contentURL_ = std::move(url);
  if (hadContent) postFinish(MovieFinishReason::PlaybackEnded, {});
}

double MoviePlayerController::currentPlaybackTime() const {
  if (!isLoaded()) return std::nan("");
  if (state_ != MoviePlaybackState::Playing) return position_;
  // The cap at duration_ keeps a late end timer from reporting a time past the end. For example,
  // position 10 and an anchor 2.5 s ago give 12.5.
  return std::min(duration_, position_ + toSeconds(now() - anchor_));
}

void MoviePlayerController::setCurrentPlaybackTime(double seconds) {
  assertMainThread("MoviePlayerController::setCurrentPlaybackTime");
  if (std::isnan(seconds)) return;
  if (!isLoaded()) {
    // Before loading, the time is only stored; startPosition later clamps it to the playlist's
    // duration.
    pendingStart_ = std::max(0.0, seconds);
    return;
  }
  // The anchor is reset so elapsed time counts from the new position, and a running end timer is
  // rescheduled to match.
  position_ = std::clamp(seconds, 0.0, duration_);
  anchor_ = now();
  if (state_ == MoviePlaybackState::Playing) scheduleEnd();
}

void MoviePlayerController::play() {
  assertMainThread("MoviePlayerController::play");
  if (state_ == MoviePlaybackState::Playing) return;
  if (!isLoaded()) {
    playWhenLoaded_ = true;
    if (!isLoading()) startLoading();
    return;
  }
  // Only a Stopped movie at its end restarts from zero.
  if (state_ == MoviePlaybackState::Stopped && position_ >= duration_) position_ = 0;
  startPlaying();
}

void MoviePlayerController::pause() {
  assertMainThread("MoviePlayerController::pause");
  // A pause asked for while in the background stands when the application returns.
  resumeInForeground_ = false;
  if (!isLoaded()) {
    playWhenLoaded_ = false;
    return;
  }
  // Seeking also freezes the clock, so a pause during a seek leaves the position where the seek
  // had it.
  if (state_ != MoviePlaybackState::Playing && !isSeeking(state_)) return;
  freezePosition();
  setState(MoviePlaybackState::Paused);
}

void MoviePlayerController::applicationDidEnterBackground() {
  // A movie that would be playing is either playing now or still loading with a play requested.
  const bool wouldPlay = state_ == MoviePlaybackState::Playing || (!isLoaded() && playWhenLoaded_);
  if (!wouldPlay) return;
  pause();
  // This is set after pause(), because pause() clears the flag.
  resumeInForeground_ = true;
}

void MoviePlayerController::applicationWillEnterForeground() {
  if (!resumeInForeground_) return;
  resumeInForeground_ = false;
  // Depending on the state, this resumes a loaded movie or starts its load again.
  play();
}

void MoviePlayerController::stop() {
  assertMainThread("MoviePlayerController::stop");
  resumeInForeground_ = false;
  if (fetch_) fetch_->cancel();
  fetch_.reset();
  // A movie still being tried is dropped with its decoder; a loaded one keeps its frames.
  if (!isLoaded()) frames_.reset();
  playWhenLoaded_ = false;
  // This removes both the end timer and any load timeout.
  RunLoop::main()->cancelPerforms(this);
  position_ = 0;
  anchor_ = now();
  setState(MoviePlaybackState::Stopped);
}

void MoviePlayerController::beginSeekingForward() {
  assertMainThread("MoviePlayerController::beginSeekingForward");
  if (!isLoaded()) return;
  // The state is recorded only on the first begin, so switching seek direction still returns to
  // the original state.
  if (!isSeeking(state_)) stateBeforeSeeking_ = state_;
  freezePosition();
  setState(MoviePlaybackState::SeekingForward);
}

void MoviePlayerController::beginSeekingBackward() {
  assertMainThread("MoviePlayerController::beginSeekingBackward");
  if (!isLoaded()) return;
  if (!isSeeking(state_)) stateBeforeSeeking_ = state_;
  freezePosition();
  setState(MoviePlaybackState::SeekingBackward);
}

void MoviePlayerController::endSeeking() {
  assertMainThread("MoviePlayerController::endSeeking");
  if (!isSeeking(state_)) return;
  // startPlaying re-anchors the clock and schedules the end again.
  if (stateBeforeSeeking_ == MoviePlaybackState::Playing) {
    startPlaying();
  } else {
    setState(stateBeforeSeeking_);
  }
}

void MoviePlayerController::startLoading() {
  // This marks the start of the single kLoadSeconds budget that the playlist, the segment head and
  // the decoder's answer all share.
  loadStartedAt_ = now();
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  fetch_ = ResourceFetcher::start(loadRequest(contentURL_), true, [weak](const FetchResult& r) {
    if (auto self = weak.lock()) self->playlistArrived(r);
  });
}

URLRequest MoviePlayerController::loadRequest(const std::string& url) const {
  URLRequest request(url);
  // What is left of the load's time; a request with no time left at all fails at once.
  double left = kLoadSeconds - toSeconds(now() - loadStartedAt_);
  // For example, 19.5 s into the load leaves 0.5 s. A load already over its budget gets 0.001 s
  // and fails at once.
  request.setTimeLimit(std::max(left, 0.001));
  return request;
}

void MoviePlayerController::playlistArrived(const FetchResult& result) {
  if (result.error) return loadFailed(*result.error);
  if (!isSuccess(result.statusCode)) {
    return loadFailed(contentError(
        kMoviePlayerErrorBadStatus, contentURL_,
        "The playlist answered HTTP status " + std::to_string(result.statusCode) + "."));
  }
  std::string reason;
  auto playlist = HLSPlaylist::parse(text(result.body), &reason);
  if (!playlist) {
    return loadFailed(contentError(kMoviePlayerErrorBadPlaylist, contentURL_,
                                   "The playlist cannot be read: " + reason + "."));
  }
  // A server's playlist must not make the player read this device's files (a device file
  // such as /dev/zero would be read whole on the main thread).
  if (isRemote(contentURL_)) {
    // Each segment is resolved against the playlist's URL. The first one that is not http or https
    // fails the load.
    for (const auto& segment : playlist->segments()) {
      auto url = HLSPlaylist::resolve(contentURL_, segment.uri);
      if (isRemote(url)) continue;
      return loadFailed(
          contentError(kMoviePlayerErrorBadPlaylist, contentURL_,
                       "The playlist names a resource that is not on the network: " + url + "."));
    }
  }
  // This is held until becomeLoaded copies it into duration_, so currentPlaybackTime stays NaN
  // while loading.
  loadingDuration_ = playlist->duration();
  segmentURL_ = HLSPlaylist::resolve(contentURL_, playlist->segments().front().uri);
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  // Only the first kFirstSegmentHeadBytes are fetched; this head proves the segment answers before
  // the decoder is made.
  fetch_ = ResourceFetcher::startHead(loadRequest(segmentURL_), kFirstSegmentHeadBytes,
                                      [weak](const FetchResult& r) {
                                        if (auto self = weak.lock()) self->segmentArrived(r);
                                      });
}

void MoviePlayerController::segmentArrived(const FetchResult& result) {
  if (result.error) return loadFailed(*result.error);
  if (!isSuccess(result.statusCode)) {
    return loadFailed(contentError(
        kMoviePlayerErrorBadStatus, segmentURL_,
        "The first segment answered HTTP status " + std::to_string(result.statusCode) + "."));
  }
  // A successful status with a zero-length body still fails the load.
  if (result.bodyLength == 0) {
    return loadFailed(
        contentError(kMoviePlayerErrorEmptySegment, segmentURL_, "The first segment is empty."));
  }
  tryDecoding();
}

void MoviePlayerController::tryDecoding() {
  fetch_.reset();
  // start is computed once and passed to decodingTried, so frameTime_ matches the frame the
  // decoder answered with.
  const double start = startPosition(loadingDuration_);
  frames_ = std::make_unique<MovieFrameDecoder>(contentURL_);
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  frames_->requestStart(start, [weak, start](MovieFrameDecoder::Start answer) {
    if (auto self = weak.lock()) self->decodingTried(start, std::move(answer));
  });
  // The decoder's answer counts against what is left of the load's time.
  double left = kLoadSeconds - toSeconds(now() - loadStartedAt_);
  RunLoop::main()->performAfter(
      delayUntil(left),
      [weak] {
        auto self = weak.lock();
        if (!self || !self->isLoading()) return;
        // Dropping the decoder means its late answer, per its contract, never runs.
        self->frames_.reset();
        self->loadFailed(urlError(kURLErrorTimedOut, self->contentURL_));
      },
      this);
}

void MoviePlayerController::decodingTried(double start, MovieFrameDecoder::Start answer) {
  // This cancels the load timeout armed by tryDecoding.
  RunLoop::main()->cancelPerforms(this);
  if (!answer.decodes) {
    frames_.reset();
    return loadFailed(contentError(
        kMoviePlayerErrorUndecodable, contentURL_,
        "Neither a picture nor a sound of the movie decodes (" + answer.failure + ")."));
  }
  becomeLoaded();
  // With frameTime_ at the start, the view's first draw within kFrameTolerance of it decodes
  // nothing again.
  frameTime_ = start;
  view_->setFrameImage(std::move(answer.frame));
}

double MoviePlayerController::startPosition(double duration) const {
  // initialPlaybackTime_ counts only when positive, and a time set during the load overrides it.
  // For example, a pending 95 with a 90 s playlist gives 90.
  double start = initialPlaybackTime_ > 0 ? initialPlaybackTime_ : 0;
  if (pendingStart_) start = *pendingStart_;
  return std::clamp(start, 0.0, duration);
}

void MoviePlayerController::loadFailed(Error error) {
  fetch_.reset();
  playWhenLoaded_ = false;
  loadingDuration_ = 0;
  setState(MoviePlaybackState::Stopped);
  postFinish(MovieFinishReason::PlaybackError, std::move(error));
}

void MoviePlayerController::becomeLoaded() {
  // Loaded state is built in order: the duration is set first, so the position can be clamped to
  // it before listeners hear Playable.
  duration_ = loadingDuration_;
  position_ = startPosition(duration_);
  pendingStart_.reset();
  anchor_ = now();
  setLoadState(MovieLoadState::Playable);
  startFrames();
  if (!playWhenLoaded_) return;
  // The flag is cleared before playing, so a later load does not inherit it.
  playWhenLoaded_ = false;
  startPlaying();
}

void MoviePlayerController::startPlaying() {
  anchor_ = now();
  setState(MoviePlaybackState::Playing);
  scheduleEnd();
}

void MoviePlayerController::freezePosition() {
  // The position is read before the anchor is reset; the reverse order would lose the time elapsed
  // since the last anchor.
  position_ = currentPlaybackTime();
  anchor_ = now();
  RunLoop::main()->cancelPerforms(this);
}

void MoviePlayerController::scheduleEnd() {
  auto loop = RunLoop::main();
  // Any earlier timer is cancelled first, so only one end timer is pending at a time.
  loop->cancelPerforms(this);
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  loop->performAfter(
      delayUntil(duration_ - currentPlaybackTime()),
      [weak] {
        if (auto self = weak.lock()) self->reachEnd();
      },
      this);
}

void MoviePlayerController::reachEnd() {
  if (state_ != MoviePlaybackState::Playing) return;
  // A timer that fired before the clock reached the end is simply rescheduled.
  if (currentPlaybackTime() < duration_) return scheduleEnd();
  position_ = duration_;
  setState(MoviePlaybackState::Stopped);
  postFinish(MovieFinishReason::PlaybackEnded, {});
}

void MoviePlayerController::dropContent() {
  // This returns everything to the unloaded state. stopFrames also drops the decoder, so no frame
  // answer of the old URL is shown.
  if (fetch_) fetch_->cancel();
  fetch_.reset();
  RunLoop::main()->cancelPerforms(this);
  playWhenLoaded_ = false;
  pendingStart_.reset();
  loadingDuration_ = 0;
  duration_ = 0;
  position_ = 0;
  segmentURL_.clear();
  stopFrames();
  setState(MoviePlaybackState::Stopped);
  setLoadState(MovieLoadState::Unknown);
}

void MoviePlayerController::setState(MoviePlaybackState state) {
  // Setting the same state again posts nothing.
  if (state == state_) return;
  state_ = state;
  post(kMoviePlayerPlaybackStateDidChangeNotification);
}

void MoviePlayerController::setLoadState(unsigned state) {
  if (state == loadState_) return;
  loadState_ = state;
  post(kMoviePlayerLoadStateDidChangeNotification);
}

void MoviePlayerController::postFinish(MovieFinishReason reason, std::optional<Error> error) {
  Dictionary info;
  info[kMoviePlayerPlaybackDidFinishReasonUserInfoKey] = static_cast<int>(reason);
  if (error) {
    info[kMoviePlayerPlaybackDidFinishErrorUserInfoKey] =
        Value::object(std::make_shared<Error>(std::move(*error)));
  }
  post(kMoviePlayerPlaybackDidFinishNotification, std::move(info));
}

void MoviePlayerController::post(const char* name, Dictionary userInfo) {
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  // Notifications go out on a later turn of the main run loop, never inside the call that caused
  // them. They are dropped if the controller is gone by then, and the name is copied into a string
  // for the deferred block.
  RunLoop::main()->perform([weak, name = std::string(name), info = std::move(userInfo)] {
    auto self = weak.lock();
    if (!self) return;
    NotificationCenter::defaultCenter().post(name, Value::object(self), info);
  });
}

void MoviePlayerController::startFrames() {
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  // Frames are requested only as the view draws, never on a timer of the controller.
  view_->setDrawingObserver([weak] {
    if (auto self = weak.lock()) self->requestCurrentFrame();
  });
}

void MoviePlayerController::requestCurrentFrame() {
  double now = currentPlaybackTime();
  if (!frames_ || std::isnan(now)) return;
  // For example, with a frame at 10.00 s, a draw at 10.03 s decodes nothing, while a draw at 10.05
  // s asks for a new frame.
  if (frameTime_ && std::abs(*frameTime_ - now) < kFrameTolerance) return;
  frameTime_ = now;
  view_->setWaitingForFrame(true);
  std::weak_ptr<MoviePlayerController> weak = weak_from_this();
  frames_->requestFrame(now, [weak](std::shared_ptr<Image> frame) {
    auto self = weak.lock();
    if (!self) return;
    self->view_->setWaitingForFrame(false);
    // A stream that does not decode leaves the view black.
    self->view_->setFrameImage(std::move(frame));
  });
}

void MoviePlayerController::stopFrames() {
  frames_.reset();
  // frameTime_ is cleared so the next decoder's first request is never skipped as within
  // tolerance.
  frameTime_.reset();
  view_->setDrawingObserver(nullptr);
  view_->setWaitingForFrame(false);
  view_->setFrameImage(nullptr);
}

bool MoviePlayerController::isDecodingFrame() const { return frames_ && frames_->isDecoding(); }

Error MoviePlayerController::contentError(int code, const std::string& url,
                                          const std::string& description) const {
  // The error carries the description and the URL at fault, under the player's own error domain
  // and the given code.
  Dictionary info;
  info[kLocalizedDescriptionKey] = description;
  info[kURLErrorStringKey] = url;
  return Error(kMoviePlayerErrorDomain, code, std::move(info));
}

}  // namespace platform

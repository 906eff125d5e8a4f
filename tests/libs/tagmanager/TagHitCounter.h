#pragma once
// A pixel tag's hit sender for tests of whole containers: keeps only the count of the hits it is
// handed, so a container of thousands of pixels holds no URLs. Any thread.

#include <atomic>
#include <memory>
#include <string>

#include "tagmanager/pixel/TAGHitSender.h"

namespace tagtest {

class TagHitCounter : public TAGHitSender {
 public:
  void sendHitToUrl(const std::string&) override { ++hits; }
  std::shared_ptr<TAGLogger> logger() const override { return nullptr; }
  void setLogger(std::shared_ptr<TAGLogger>) override {}
  std::atomic<int> hits{0};
};

}  // namespace tagtest

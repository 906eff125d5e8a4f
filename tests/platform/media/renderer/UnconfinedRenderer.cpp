// The real renderer's work without its confinement: the request read, the page drawn by
// `PageRenderer::render` and the reply written, as the renderer process does, but with every
// right it has. Tests compare its pictures with the confined renderer's.

#include <unistd.h>

#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"
#include "platform/webpage/PageRenderer.h"

int main() {
  constexpr int kParentFd = 3;
  platform::Bytes input;
  unsigned char buffer[64 * 1024];
  ssize_t n = 0;
  while ((n = ::read(kParentFd, buffer, sizeof buffer)) > 0)
    input.insert(input.end(), buffer, buffer + n);
  auto request = platform::PageRenderRequest::decode(input);
  if (!request) return 4;
  platform::Bytes out = platform::PageRenderer::render(*request).encode();
  for (std::size_t sent = 0; sent < out.size();) {
    n = ::write(kParentFd, out.data() + sent, out.size() - sent);
    if (n <= 0) return 5;
    sent += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

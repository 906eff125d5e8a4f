// A renderer taken over by its page: it reads the request as the real one does, then does what
// the page's text tells it, one order a line, and answers a reply of the size asked for.
//   sheet URL / image URL     names a stylesheet or a picture it wants
//   images N PREFIX           names N pictures, PREFIX0 ... PREFIXN-1
//   confine                   gives up its rights as the real renderer does (the title says why
//                             not, where the kernel refuses)
//   open PATH                 opens a file; the title says "opened" or "refused"
//   socket                    makes a socket; the title says "socket" or "refused"
//   spawn                     starts a child that waits; the title is the child's id
//   unconfined TEXT           says it ran without its filter
//   hang                      waits for ever before answering

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"
#include "platform/webpage/RendererSandbox.h"

namespace {

using platform::Bytes;

constexpr int kParentFd = 3;

Bytes readAll() {
  Bytes input;
  unsigned char buffer[64 * 1024];
  ssize_t n = 0;
  while ((n = ::read(kParentFd, buffer, sizeof buffer)) > 0)
    input.insert(input.end(), buffer, buffer + n);
  return input;
}

void obey(const std::string& line, platform::PageRenderReply* reply) {
  std::istringstream in(line);
  std::string order;
  in >> order;
  std::string argument;
  std::getline(in >> std::ws, argument);
  if (order == "sheet") reply->wantedStylesheets.push_back(argument);
  if (order == "image") reply->wantedImages.push_back(argument);
  if (order == "images") {
    std::istringstream words(argument);
    int count = 0;
    std::string prefix;
    words >> count >> prefix;
    for (int i = 0; i < count; ++i) reply->wantedImages.push_back(prefix + std::to_string(i));
  }
  if (order == "confine") {
    platform::RendererSandbox::prepare();
    reply->unconfined = platform::RendererSandbox::confine();
    if (!reply->unconfined.empty()) reply->title += "unconfined: " + reply->unconfined + " ";
  }
  if (order == "open") {
    int fd = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC);
    reply->title += fd >= 0 ? "opened " : "refused ";
  }
  if (order == "socket") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    reply->title += fd >= 0 ? "socket " : "refused ";
  }
  if (order == "spawn") {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(kParentFd);  // kept, it would hold the answer back until the deadline
      ::pause();
      ::_exit(0);
    }
    reply->title += std::to_string(child) + " ";
  }
  if (order == "unconfined") reply->unconfined = argument;
  if (order == "hang") ::pause();
}

}  // namespace

int main() {
  auto request = platform::PageRenderRequest::decode(readAll());
  if (!request) return 4;
  platform::PageRenderReply reply;
  std::istringstream page(request->html);
  for (std::string line; std::getline(page, line);) obey(line, &reply);
  reply.pixelWidth = request->pixelWidth;
  reply.pixelHeight = request->pixelHeight;
  reply.pixels.assign(static_cast<std::size_t>(reply.pixelWidth) * reply.pixelHeight * 4, 0xFF);
  Bytes out = reply.encode();
  for (std::size_t sent = 0; sent < out.size();) {
    ssize_t n = ::write(kParentFd, out.data() + sent, out.size() - sent);
    if (n <= 0) return 5;
    sent += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

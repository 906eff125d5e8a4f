// DispatchSocket: class operations for socket addresses, the common terminators and the error
// values every other part of the socket reports.

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "sockets/dispatch/DispatchSocket.h"

using platform::Bytes;
using platform::Error;

namespace {

// Copies the first sizeof(Sockaddr) bytes into an aligned local, because the byte buffer need not
// be aligned for the struct. The caller must check the size first; getHost does so for each
// family.
template <class Sockaddr>
Sockaddr copySockaddr(const Bytes& address) {
  Sockaddr result;
  std::memcpy(&result, address.data(), sizeof result);
  return result;
}

}  // namespace

// --- Socket addresses ----------------------------------------------------------------------------

std::string DispatchSocket::hostFromSockaddr4(const sockaddr_in* pSockaddr4) {
  char addrBuf[INET_ADDRSTRLEN];
  // INET_ADDRSTRLEN fits the longest dotted IPv4 text. If inet_ntop fails, the result is an empty
  // string rather than a failure, so getHost still returns true.
  if (!inet_ntop(AF_INET, &pSockaddr4->sin_addr, addrBuf, sizeof addrBuf)) return "";
  return addrBuf;
}

std::string DispatchSocket::hostFromSockaddr6(const sockaddr_in6* pSockaddr6) {
  char addrBuf[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &pSockaddr6->sin6_addr, addrBuf, sizeof addrBuf)) return "";
  return addrBuf;
}

std::uint16_t DispatchSocket::portFromSockaddr4(const sockaddr_in* pSockaddr4) {
  // ntohs turns network byte order into host order: stored bytes 0x00 0x50 give 80.
  return ntohs(pSockaddr4->sin_port);
}

std::uint16_t DispatchSocket::portFromSockaddr6(const sockaddr_in6* pSockaddr6) {
  return ntohs(pSockaddr6->sin6_port);
}

// Either out pointer may be null, and only the non-null ones are written. The generic sockaddr
// length must be present before the family is read. Each family then requires its full struct, so
// an AF_INET6 family in a 16-byte buffer returns false. Any other family, such as AF_UNIX, also
// returns false.
bool DispatchSocket::getHost(std::string* hostPtr, std::uint16_t* portPtr, const Bytes& address) {
  if (address.size() < sizeof(sockaddr)) return false;
  // The family leads the structure (no length byte before it on this platform).
  sa_family_t family;
  // Read through memcpy at the field's offset, so an unaligned buffer is never dereferenced as a
  // sockaddr.
  std::memcpy(&family, address.data() + offsetof(sockaddr, sa_family), sizeof family);
  if (family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
    auto sockaddr4 = copySockaddr<sockaddr_in>(address);
    if (hostPtr) *hostPtr = hostFromSockaddr4(&sockaddr4);
    if (portPtr) *portPtr = portFromSockaddr4(&sockaddr4);
    return true;
  }
  if (family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
    auto sockaddr6 = copySockaddr<sockaddr_in6>(address);
    if (hostPtr) *hostPtr = hostFromSockaddr6(&sockaddr6);
    if (portPtr) *portPtr = portFromSockaddr6(&sockaddr6);
    return true;
  }
  return false;
}

std::optional<std::string> DispatchSocket::hostFromAddress(const Bytes& address) {
  std::string host;
  // nullopt only when getHost rejects the bytes. A well-formed address whose text conversion
  // failed yields an empty string.
  if (getHost(&host, nullptr, address)) return host;
  return std::nullopt;
}

std::uint16_t DispatchSocket::portFromAddress(const Bytes& address) {
  std::uint16_t port = 0;
  // A return of 0 means either a rejected address or an address that really holds port 0; callers
  // cannot tell the two apart.
  if (getHost(nullptr, &port, address)) return port;
  return 0;
}

// --- Terminators ---------------------------------------------------------------------------------

// Made once and shared: the bytes are immutable, and a line reader asks for its terminator on every
// read.
SocketData DispatchSocket::CRLFData() {
  // C++ initializes a function-local static once, even if several threads make the first call at
  // the same time.
  static const SocketData data(Bytes{0x0D, 0x0A});
  return data;
}

SocketData DispatchSocket::CRData() {
  static const SocketData data(Bytes{0x0D});
  return data;
}

SocketData DispatchSocket::LFData() {
  static const SocketData data(Bytes{0x0A});
  return data;
}

SocketData DispatchSocket::ZeroData() {
  static const SocketData data(Bytes{0x00});
  return data;
}

// --- Errors --------------------------------------------------------------------------------------
// No string table "DispatchSocket" is supplied, so the descriptions are the default texts.

namespace {

// Every socket-specific error shares kDispatchSocketErrorDomain and differs only by code, so
// callers can match on domain plus code.
Error domainError(DispatchSocketError code, const std::string& description) {
  return Error::withDescription(kDispatchSocketErrorDomain, code, description);
}

}  // namespace

Error DispatchSocket::badConfigError(const std::string& errMsg) {
  return domainError(kDispatchSocketBadConfigError, errMsg);
}

Error DispatchSocket::badParamError(const std::string& errMsg) {
  return domainError(kDispatchSocketBadParamError, errMsg);
}

Error DispatchSocket::connectTimeoutError() {
  return domainError(kDispatchSocketConnectTimeoutError, "Attempt to connect to host timed out");
}

Error DispatchSocket::readTimeoutError() {
  return domainError(kDispatchSocketReadTimeoutError, "Read operation timed out");
}

Error DispatchSocket::writeTimeoutError() {
  return domainError(kDispatchSocketWriteTimeoutError, "Write operation timed out");
}

Error DispatchSocket::readMaxedOutError() {
  return domainError(kDispatchSocketReadMaxedOutError, "Read operation reached set maximum length");
}

Error DispatchSocket::connectionClosedError() {
  return domainError(kDispatchSocketClosedError, "Socket closed by remote peer");
}

Error DispatchSocket::otherError(const std::string& errMsg) {
  return domainError(kDispatchSocketOtherError, errMsg);
}

// Reads errno at the moment of the call, so it must run right after the failing system call. Any
// call in between that sets errno changes the reported error; connectSourceFired relies on this by
// setting errno first.
Error DispatchSocket::errnoErrorWithReason(const std::string& reason) {
  return Error::posix(errno, reason);
}

Error DispatchSocket::errnoError() { return Error::posix(errno); }

// Resolver codes are not errno values, so they get their own domain, with text from gai_strerror.
// lookup also uses this with EAI_FAIL when resolution succeeds but returns no IPv4 or IPv6 entry.
Error DispatchSocket::gaiError(int gai_error) {
  return Error::withDescription("kCFStreamErrorDomainNetDB", gai_error, gai_strerror(gai_error));
}

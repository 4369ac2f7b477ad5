/*
 * Resolves a host name to TCP endpoints within a deadline, using glibc's asynchronous
 * getaddrinfo_a. IP literals are converted at once without a lookup. Each lookup lives in a
 * heap-allocated Lookup record that holds the strings, hints and request that glibc reads and
 * writes. A lookup still running at the deadline is cancelled, or moved to a process-wide
 * abandoned list when it cannot be cancelled, and every later ResolveHost call first releases the
 * abandoned lookups that have finished. Resolver codes become error_codes in a category that reads
 * their text from gai_strerror; EAI_SYSTEM uses errno, and asio's timed_out and host_not_found
 * cover the deadline and an empty result.
 */
#include "HostResolver.h"

#include <netdb.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace orvane_sdk {

namespace {

using Clock = std::chrono::steady_clock;

// Lets getaddrinfo status codes travel as boost error_codes, with gai_strerror supplying the
// message text.
class ResolverErrorCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "orvane.resolver"; }
  std::string message(int value) const override { return gai_strerror(value); }
};

const boost::system::error_category& ResolverCategory() {
  // A function-local static, so each error from this file refers to the same category object and
  // compares equal to the others.
  static const ResolverErrorCategory category;
  return category;
}

// One asynchronous lookup. glibc writes into `request` until the lookup is
// done, so the record must outlive an abandoned lookup.
struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};

  // Frees the address list that glibc attached to the request; ar_result starts null from the
  // zero-initialised gaicb and stays null when no list was produced.
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
};

std::mutex abandoned_mutex;
// Lookups that outlived their deadline; intentionally never destroyed, since
// glibc may still be writing into one when the process exits.
auto* abandoned = new std::vector<std::unique_ptr<Lookup>>();  // guarded by abandoned_mutex

// Runs at the start of each resolve, so the abandoned list shrinks as glibc finishes; erasing a
// record destroys it and frees its result list.
void ReleaseFinishedLookups() {
  std::lock_guard<std::mutex> lock(abandoned_mutex);
  for (auto it = abandoned->begin(); it != abandoned->end();) {
    if (gai_error(&(*it)->request) != EAI_INPROGRESS) {
      it = abandoned->erase(it);
    } else {
      ++it;
    }
  }
}

void Abandon(std::unique_ptr<Lookup> lookup) {
  // gai_cancel returns EAI_NOTCANCELED while glibc is still working on the request; only then is
  // the record kept, otherwise the unique_ptr destroys it on return.
  if (gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
    std::lock_guard<std::mutex> lock(abandoned_mutex);
    abandoned->push_back(std::move(lookup));
  }
  // Cancelled or already done: glibc no longer touches the record.
}

// Splits a duration into whole seconds and leftover nanoseconds, e.g. 1500 ms gives tv_sec 1 and
// tv_nsec 500000000.
timespec ToTimespec(Clock::duration duration) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  timespec result{};
  result.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  result.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  return result;
}

}  // namespace

std::vector<boost::asio::ip::tcp::endpoint> ResolveHost(const std::string& host,
                                                        unsigned short port,
                                                        std::chrono::milliseconds limit,
                                                        boost::system::error_code& error) {
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  error.clear();

  boost::system::error_code not_an_address;
  // Both IPv4 and IPv6 literals parse here; a bracketed IPv6 literal does not, and goes on to the
  // lookup.
  const auto address = boost::asio::ip::make_address(host, not_an_address);
  if (!not_an_address) {
    endpoints.emplace_back(address, port);
    return endpoints;
  }

  ReleaseFinishedLookups();

  // The record is on the heap and keeps host and service itself, because the gaicb stores raw
  // pointers to their characters and to the hints.
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_protocol = IPPROTO_TCP;
  // AI_ADDRCONFIG returns only families for which the machine has an address; AI_NUMERICSERV says
  // the service is the decimal port, so no service name is looked up.
  lookup->hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;

  gaicb* list[] = {&lookup->request};
  // GAI_NOWAIT returns as soon as the request is queued; a non-zero result means it was not
  // queued, and nothing is left to cancel.
  const int started = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (started != 0) {
    error.assign(started, ResolverCategory());
    return endpoints;
  }

  const auto deadline = Clock::now() + limit;
  int status = gai_error(&lookup->request);
  // gai_suspend can return before the deadline, on a signal or otherwise, so the remaining time is
  // recomputed on each pass: with a 2000 ms limit and a wake-up at 800 ms, the next wait is 1200
  // ms.
  while (status == EAI_INPROGRESS) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const timespec timeout = ToTimespec(deadline - now);
    const gaicb* const waiting[] = {&lookup->request};
    gai_suspend(waiting, 1, &timeout);
    status = gai_error(&lookup->request);
  }

  if (status == EAI_INPROGRESS) {
    Abandon(std::move(lookup));
    error = boost::asio::error::timed_out;
    return endpoints;
  }
  if (status != 0) {
    // EAI_SYSTEM means the cause is in errno; if errno holds nothing, the resolver code itself is
    // reported.
    if (status == EAI_SYSTEM && errno != 0) {
      error.assign(errno, boost::system::system_category());
    } else {
      error.assign(status, ResolverCategory());
    }
    return endpoints;
  }
  for (const addrinfo* entry = lookup->request.ar_result; entry != nullptr;
       entry = entry->ai_next) {
    // Entries of any other address family are skipped rather than failing the whole result.
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint endpoint;
    // Copies the raw sockaddr into the endpoint's storage, then sets its length so the endpoint
    // takes the IPv4 or IPv6 form of the entry.
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  // A successful lookup with no IPv4 or IPv6 entry is reported as host_not_found.
  if (endpoints.empty()) error = boost::asio::error::host_not_found;
  return endpoints;
}

}  // namespace orvane_sdk

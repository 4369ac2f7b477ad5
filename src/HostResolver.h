#ifndef ORVANE_SDK_HOST_RESOLVER_H
#define ORVANE_SDK_HOST_RESOLVER_H

// Name resolution with a deadline. The system resolver call cannot be
// interrupted, so a lookup that outlives its deadline is handed to a
// process-wide list and released once the system has finished it; the caller
// returns at the deadline either way.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace orvane_sdk {

// `host` is a DNS name or an IP literal (IPv6 without brackets). IP literals
// are converted without a lookup. On failure the result is empty and `error`
// holds the resolver's error (boost::asio::error::timed_out at the deadline).
std::vector<boost::asio::ip::tcp::endpoint> ResolveHost(const std::string& host,
                                                        unsigned short port,
                                                        std::chrono::milliseconds limit,
                                                        boost::system::error_code& error);

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_HOST_RESOLVER_H

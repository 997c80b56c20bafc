#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/src/open_files.hpp"
#include "base/src/peer_slots.hpp"
#include "base/src/result.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/task.hpp"

// The HTTP/1.1 side of this service's servers: binding, accepting, reading
// requests within bounds and writing the router's answers.
namespace pellico::http_listener {

// A request head longer than this is refused (431) and the connection closed.
constexpr std::size_t head_limit = 64 * 1024;
// A request not read whole within this (counted from the moment the server
// waits for it) ends its connection.
constexpr std::chrono::seconds read_timeout{30};
// An answer the peer has not taken whole within this ends its connection, so
// that a peer which stops reading cannot keep its place for good.
constexpr std::chrono::seconds write_timeout{30};
// HTTP connections served at once, and of them from one address; an upgraded
// WebSocket leaves this count, as its route bounds its own clients. A full
// server makes room by ending a connection that waits on its peer (for a
// request, or to take an answer); with none such, the newcomer is closed.
constexpr std::size_t max_connections = 1024;
constexpr std::size_t max_connections_per_peer = 32;
// Files are sent from disk in pieces (answer_pieces::piece_bytes, 64 KiB),
// of which this many at most (8 MiB) are held for all connections of a server
// together, so that clients which ask for files and never read them cannot
// run the service out of memory; a connection waits for a piece in use.
constexpr std::size_t answer_pieces_per_server = 128;
// Of them, the pieces only this machine's callers take (a quarter, as of the
// places), so that its downloads never wait for other machines' readers.
constexpr std::size_t answer_pieces_for_this_machine = answer_pieces_per_server / 4;

// Descriptors a server's process keeps for other than its connections: the
// listeners, serial ports and mDNS sockets, the serial bridge's WebSockets and
// the printer connections of print jobs.
constexpr std::uint64_t descriptors_kept_back = 64;
// What one connection may hold at once: its socket, and the file its answer
// is sent from (or a print job's printer connection).
constexpr std::uint64_t descriptors_per_connection = 2;
// The servers of one process share its descriptors: the print server and the
// serial bridge, or the serial print server and the CleanCash bridge.
constexpr std::uint64_t servers_per_process = 2;

// The places of a server whose process may open `open_files` descriptors:
// as many as fit beside the other server and what is kept back (at most
// max_connections), a quarter of them kept for this machine's own callers,
// so that other machines, however many clients they open, never take the
// descriptors this machine's programs need to reach the service.
base::PeerSlots::Limits limits_within(std::uint64_t open_files);

// Whom a server answers.
struct Admission {
    // Sized by the open-file limit in force when the admission is made.
    base::PeerSlots::Limits limits = limits_within(base::open_files::limit());
    // When given, only a request whose Host names this machine (its loopback
    // names and addresses, host name, "<name>.local", interface addresses) or
    // one of these (the address the server listens on) is answered; any other
    // gets 403, so that a page of another site cannot reach the server by
    // pointing its own name here (DNS rebinding). A request without Host
    // (HTTP/1.0) is no browser's and passes.
    std::optional<std::vector<std::string>> own_names;
};

// The admission of a server listening on `bind_addr` ("host:port"): the
// default limits, and Hosts of this machine or of that address only.
Admission own_hosts_only(const std::string& bind_addr);

// Binds "host:port" (the host resolved first; "[::1]" allowed) and listens.
// Failure: "bind {addr}: {system text}".
base::Result<asio::ip::tcp::acceptor, std::string> bind(const asio::any_io_executor& executor,
                                                        const std::string& addr);

// A server's way out for a handler that ends the process: it stops taking
// connections and tells how many requests are still being answered, so the
// process can wait for them instead of cutting them off.
class Drain {
  public:
    // Closes the acceptor; further connects are refused. The server then
    // waits without ending, since its end would end the run mode too.
    void stop_accepting();
    bool stopped() const { return stopped_; }

    // Requests between their routing and their written answer.
    std::size_t answering() const { return answering_; }

    // Counts one request while it lives.
    class Answering {
      public:
        explicit Answering(Drain& drain) : drain_(drain) { ++drain_.answering_; }
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;
        ~Answering() { --drain_.answering_; }

      private:
        Drain& drain_;
    };

    // For the server: how to close its acceptor (on the acceptor's own strand).
    void on_stop(std::function<void()> close);

  private:
    std::mutex mutex_;  // guards close_
    std::function<void()> close_;
    std::atomic<bool> stopped_ = false;
    std::atomic<std::size_t> answering_ = 0;
};

// Serves connections, each on a strand of its own, until the acceptor is
// closed, which is the failure (the accept error's text), unless `drain`
// closed it. Failed accepts (out of descriptors, a peer that gave up) are
// retried after 100 ms.
asio::awaitable<ServiceResult> serve(asio::ip::tcp::acceptor acceptor,
                                     std::shared_ptr<const http_router::Router> router,
                                     std::shared_ptr<Drain> drain = nullptr, Admission admission = {});

}  // namespace pellico::http_listener

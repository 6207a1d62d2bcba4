#pragma once
// The reference for kept connections: the mail service's own session served the plain
// way, one thread per connection for as long as it stays open, so every exchange finds
// its thread waiting. What the command server costs beyond that is its bounds (threads
// only during exchanges, at most a cap of them).
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/MailServiceSession.h"

namespace vexa::bench {

class ThreadPerConnectionServer {
public:
    explicit ThreadPerConnectionServer(TVEXA_Service_Thread* aServiceThread) : serviceThread_(aServiceThread) {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        listener_ = std::thread([this] { Accept(); });
    }
    ~ThreadPerConnectionServer() {
        stopping_ = true;
        // Wakes the blocked accept.
        try {
            TTcpConnection::Connect("127.0.0.1", port_, std::chrono::seconds(2));
        } catch (const std::exception&) {
        }
        listener_.join();
        std::list<std::thread> threads;
        {
            std::lock_guard lock(lock_);
            for (auto& c : connections_) c->Abort();
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    std::uint16_t Port() const { return port_; }

private:
    void Accept() {
        while (!stopping_) {
            asio::ip::tcp::socket socket(*context_);
            std::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) continue;
            auto connection = std::make_shared<TTcpConnection>(context_, std::move(socket));
            std::lock_guard lock(lock_);
            connections_.push_back(connection);
            threads_.emplace_back([this, connection] { Serve(*connection); });
        }
    }
    void Serve(TTcpConnection& aConnection) {
        try {
            TFrameIO io(aConnection);
            for (;;) {
                TVEXA_MailService_Session session(serviceThread_, io);
                session.HandleContext();
                io.Flush();
            }
        } catch (const std::exception&) {
            // the client has gone
        }
    }

    TVEXA_Service_Thread* serviceThread_;
    std::shared_ptr<asio::io_context> context_ = std::make_shared<asio::io_context>();
    asio::ip::tcp::acceptor acceptor_{*context_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread listener_;
    std::mutex lock_;
    std::list<std::shared_ptr<TTcpConnection>> connections_;
    std::list<std::thread> threads_;
};

}  // namespace vexa::bench

// A loopback listener whose accept queue is full: the kernel drops further handshakes, as a
// firewall that swallows packets does, so a connect to it is never answered.
#pragma once

#include "net/net.h"

#include <asio.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace zumar::test {

class FullListener {
public:
    FullListener() {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen(0);
        addr_ = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
        // The queue holds one or two connections, depending on the kernel.
        for (int i = 0; i < 4; ++i) {
            auto s = connect_to(addr_, std::chrono::milliseconds(300));
            if (!s) {
                filled_ = true;
                break;
            }
            queued_.push_back(std::move(*s));
        }
    }

    // False when the listener kept answering, so the fixture shows nothing.
    bool filled() const { return filled_; }
    const std::string& addr() const { return addr_; }

    // Takes one connection off the queue, which makes room for one more.
    void accept_one() {
        asio::ip::tcp::socket taken(io_);
        acceptor_.accept(taken);
        taken_.push_back(std::move(taken));
    }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    std::string addr_;
    std::vector<Socket> queued_;
    std::vector<asio::ip::tcp::socket> taken_;
    bool filled_ = false;
};

} // namespace zumar::test

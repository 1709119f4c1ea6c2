// Two ends of one loopback TCP connection, for session tests.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>

#include "net/net.h"

namespace zumar::testing_support {

struct SocketPair {
    Socket host;
    Socket viewer;
};

inline SocketPair loopback_pair() {
    auto listener = Listener::bind("127.0.0.1:0");
    EXPECT_TRUE(listener.ok());
    auto viewer = connect_to("127.0.0.1:" + std::to_string(listener->port()));
    EXPECT_TRUE(viewer.ok());
    auto host = listener->accept();
    EXPECT_TRUE(host.ok());
    return {std::move(*host), std::move(*viewer)};
}

}  // namespace zumar::testing_support

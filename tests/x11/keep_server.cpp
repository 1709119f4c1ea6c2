// An X server resets itself whenever its last client leaves and refuses connections while it
// does. One connection held from the first test to the last keeps every test's own connections
// (and the injectors' and captures') from meeting a reset, whichever tests are selected.
#include "x11_util.h"

#include <gtest/gtest.h>

namespace zumar::testing_x11 {
namespace {

class KeepServerUp : public ::testing::Environment {
public:
    void SetUp() override { connection_ = open_display(); }
    void TearDown() override { connection_.reset(); }

private:
    DisplayPtr connection_;
};

// gtest owns and deletes the environment.
[[maybe_unused]] const ::testing::Environment* const keep_server_up =
    ::testing::AddGlobalTestEnvironment(new KeepServerUp);

} // namespace
} // namespace zumar::testing_x11

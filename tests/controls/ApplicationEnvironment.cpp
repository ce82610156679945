// The controls' tests run inside one application object, as the program does: TApplication's error handler
// is in place for every event a test sends.
#include "controls/TApplication.h"

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_app = new TApplication(m_argc, m_argv); }
    void TearDown() override { delete m_app; }

private:
    int m_argc = 1;
    char m_name[16] = "controls_tests";
    char *m_argv[2] = {m_name, nullptr};
    TApplication *m_app = nullptr;
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

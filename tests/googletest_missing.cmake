# Stands in for the test suite in a build configured without GoogleTest, so
# that running the tests there fails and says why.
message(FATAL_ERROR "GoogleTest (libgtest-dev) was not found when this build was configured: "
                    "the test suite is not built. Install it and configure again.")

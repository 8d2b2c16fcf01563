// An X server of the test's own, on a display number it picks itself; stopped with the object.
#pragma once

#include <string>
#include <sys/types.h>

namespace quorvel::test_support {

class Xvfb {
public:
    // screen: Xvfb's "WxHxD".
    explicit Xvfb(const std::string& screen = "320x240x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":<n>", or empty when the server did not start.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quorvel::test_support

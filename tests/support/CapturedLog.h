// Telmir's logger for programs that link its lower rooms without the JNI layer. Messages are
// dropped unless a CapturedLog is alive to collect them.
#pragma once

#include <string>
#include <vector>

class CapturedLog {
public:
    CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    ~CapturedLog();

    // The messages so far, each as "[level] text".
    std::vector<std::string> lines() const;
    bool mentions(const std::string& text) const;
};

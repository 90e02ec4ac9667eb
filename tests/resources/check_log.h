// Counts and prints the failed expectations of one run of resource_check.
#pragma once

#include <string>

class CheckLog {
public:
    // Prints "FAIL <what>" when ok is false; returns ok so callers can stop early.
    bool Expect(bool ok, const std::string& what);
    void Section(const char* name);
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
    const char* section_ = "";
};

std::string Hex(unsigned long long value);

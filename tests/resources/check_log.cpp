/*
 * Records failed expectations under the current section name and formats values as lowercase hex
 * for the failure messages.
 */
#include "check_log.h"

#include <cstdio>

bool CheckLog::Expect(bool ok, const std::string& what) {
    if (!ok) {
        ++failures_;
        std::printf("FAIL [%s] %s\n", section_, what.c_str());
    }
    return ok;
}

void CheckLog::Section(const char* name) {
    section_ = name;
}

std::string Hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

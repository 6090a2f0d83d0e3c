// A driver of the fault tests started under the fault shim: the shim
// preloaded into it and armed by its environment, and what the driver
// writes read back as its words.
#pragma once

#include <cstddef>
#include <map>
#include <string>

// The failure the shim makes, as its TARVEL_FAULT_* variables give it.
struct ShimFault {
    const char* call; // as the shim names it; "" for no fault at all
    int error;
    long at = 1;          // first failing occurrence of the call, from 1
    long count = 0;       // failing occurrences in a row; 0 until cleared
    size_t write_cap = 0; // most bytes a write to a temporary file takes; 0 for no cap
};

// In the child forked to run a driver, before its exec: the shim preloaded
// and armed for fault.
void arm_fault_shim(const ShimFault& fault);

// A driver run to its end.
struct DriverRun {
    int status = -1;    // as waitpid gives it
    std::string out;    // its standard output
    std::string errors; // its standard error
};
// Runs the driver binary on folder under fault and waits for it; its
// standard output and error go through files in folder.
DriverRun run_under_fault(const char* binary, const std::string& folder, const ShimFault& fault);

// The words "name=value" of a driver's text, by name.
std::map<std::string, std::string> words_of(const std::string& text);

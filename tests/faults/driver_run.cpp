// The fault tests' start of a driver under the fault shim.
#include "tests/faults/driver_run.hpp"

#include "harness/temp_dir.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

void arm_fault_shim(const ShimFault& fault)
{
    setenv("LD_PRELOAD", FAULT_SHIM_LIBRARY, 1);
    setenv("TARVEL_FAULT_CALL", fault.call, 1);
    setenv("TARVEL_FAULT_ERRNO", std::to_string(fault.error).c_str(), 1);
    setenv("TARVEL_FAULT_AT", std::to_string(fault.at).c_str(), 1);
    setenv("TARVEL_FAULT_COUNT", std::to_string(fault.count).c_str(), 1);
    setenv("TARVEL_FAULT_WRITE_CAP", std::to_string(fault.write_cap).c_str(), 1);
    // In the sanitizer build the shim comes before the sanitizer's runtime
    // in the list of loaded libraries, which is harmless here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

DriverRun run_under_fault(const char* binary, const std::string& folder, const ShimFault& fault)
{
    const std::string out_path = folder + "/driver-stdout.txt";
    const std::string err_path = folder + "/driver-stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        arm_fault_shim(fault);
        execl(binary, binary, folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    DriverRun run;
    if (pid > 0) waitpid(pid, &run.status, 0);
    run.out = read_file(out_path);
    run.errors = read_file(err_path);
    return run;
}

std::map<std::string, std::string> words_of(const std::string& text)
{
    std::map<std::string, std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        if (const size_t eq = word.find('='); eq != std::string::npos)
            words[word.substr(0, eq)] = word.substr(eq + 1);
    return words;
}

// Runs a fuzz target's entry point on files: every file of each folder given
// (recursively, skipping README.md notes), or each file given. Used by the test
// suite to replay the generated corpus and every input a fuzzer ever found
// crashing; replaying nothing is a failure, since it means the inputs went missing.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An exact-size heap copy, so that the address sanitizer sees the bound.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

// The paths given, as the system hands them over: on Windows from the wide
// command line, since argv holds them in the ANSI code page there.
std::vector<std::filesystem::path> arguments(int argc, char** argv) {
    std::vector<std::filesystem::path> paths;
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 1; i < count; ++i) paths.emplace_back(wide[i]);
        LocalFree(wide);
        return paths;
    }
#endif
    for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (const std::filesystem::path& path : arguments(argc, argv)) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file() && entry.path().filename() != "README.md") {
                    replay(entry.path());
                    ++count;
                }
            }
        } else if (std::filesystem::is_regular_file(path, error)) {
            replay(path);
            ++count;
        }
    }
    std::cout << "replayed " << count << " inputs\n";
    if (count == 0) {
        std::cerr << "no input found to replay\n";
        return 1;
    }
    return 0;
}

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes. path() ends with "/" (which Windows accepts as
// well as its own separator).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace kxtest {

class TempFolder {
public:
    // A random name, created only if nothing is there yet, so that parallel
    // test programs never share a folder.
    TempFolder() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device entropy;
        std::mt19937_64 names((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = base / ("kx-test-" + hex(names()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                dir_ = candidate;
                return;
            }
        }
        std::abort();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return dir_.string() + "/"; }
    std::string file(const std::string& name) const { return path() + name; }

    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    static std::string hex(std::uint64_t value) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text(12, '0');
        for (char& digit : text) {
            digit = kDigits[value & 0xF];
            value >>= 4;
        }
        return text;
    }

    std::filesystem::path dir_;
};

}  // namespace kxtest

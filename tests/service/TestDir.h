#pragma once
// A fresh folder for one test, named after it, removed when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <unistd.h>

class TestDir
{
public:
    TestDir() : m_path(std::filesystem::temp_directory_path() / ("sonvyr-" + std::to_string(::getpid()) + "-" + TestName()))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TestDir()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    // One folder's name: a parameterized test's name holds a slash.
    static std::string TestName()
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    }

    std::filesystem::path m_path;
};

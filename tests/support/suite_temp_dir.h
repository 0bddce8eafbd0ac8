// A fixture whose suite shares one temporary folder: made before the suite's
// first test, removed with everything in it after its last. For media that
// every test of a suite reads; a suite that makes such media in its own
// SetUpTestSuite calls this one's first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "temp_dir.h"

class SuiteTempDirTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { dir_ = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { dir_.reset(); }
    // The suite's folder; only while one of its tests runs.
    static const TempDir& suiteDir() { return *dir_; }

private:
    static inline std::unique_ptr<TempDir> dir_;
};

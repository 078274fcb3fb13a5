#pragma once

#include <cstdint>

// What the service trains with. The keeper's tool evaluates with the same, so that its report
// describes the training the service runs.
namespace training {

constexpr int kTrees = 100;
// The share of each label's rows held out to test a start-up or retrain command's model.
constexpr float kTestShare = 0.2f;
// Of the test share's draw, of dlib's trainer and of the tool's folds.
constexpr std::uint32_t kSeed = 42;

} // namespace training

#pragma once

#include <map>

// What a training learnt from and how its own test share came out, as its report printed it.
struct TrainingSummary
{
    long samples = 0;      // samples kept for training and testing
    long trainSamples = 0; // of them in the training share
    long testSamples = 0;  // and in the test share
    long trees = 0;
    double accuracy = -1.0;       // on the test share; -1 without one
    std::map<int, double> recall; // per true class of the test share
};

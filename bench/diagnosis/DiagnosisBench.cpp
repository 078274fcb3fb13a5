// One fold of the diagnosis benchmark through the service's class model: reads rows
// "train|test LABEL F1 ... F30" (the three axes' stored features side by side) from standard
// input, fits one forest per class as the service's training does and prints, per test row in
// input order, "TRUE PREDICTED".

#include "Silently.h"
#include "classifier/RowClassifier.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

int main()
{
    std::vector<RowClassifier::sample_type> train, test;
    std::vector<int> trainLabels, testLabels;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string side;
        int label = 0;
        if (!(in >> side >> label))
            continue;
        RowClassifier::sample_type sample(RowClassifier::kRowFeatures);
        for (long i = 0; i < RowClassifier::kRowFeatures; ++i)
            in >> sample(i);
        if (!in) {
            std::fprintf(stderr, "bench_diagnosis: a row without %d features\n",
                         RowClassifier::kRowFeatures);
            return 1;
        }
        (side == "train" ? train : test).push_back(sample);
        (side == "train" ? trainLabels : testLabels).push_back(label);
    }
    std::vector<int> classes = trainLabels;
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    RowClassifier::Model model;
    std::string error;
    bool fitted = false;
    // The trainer reports on standard output; the figures are the only output here.
    silently([&] { fitted = RowClassifier::fit(train, trainLabels, classes, 100, model, error); });
    if (!fitted) {
        std::fprintf(stderr, "bench_diagnosis: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < test.size(); ++i)
        std::printf("%d %d\n", testLabels[i], RowClassifier::predict(model, test[i]).label);
    return 0;
}

#pragma once
// How a run of per-file levels is judged against a bearing's life.

#include <vector>

// Per file, whether it is above a level; the level is raised after `persistence` such files in
// a row and dropped after as many below, as the detector does.
std::vector<bool> sustained(const std::vector<bool> &above, int persistence);

struct Judgement
{
    bool alarmed = false;
    int firstFile = -1; // the first file of the first sustained episode
    int finalFile = -1; // the first file of the episode in force at the end, if one is
    int episodes = 0;
    int earlyEpisodes = 0; // episodes that start in the first half of the life
};

// Requires: inForce.size() == files, the files of one bearing from new to the end.
Judgement judge(const std::vector<bool> &inForce, int files);

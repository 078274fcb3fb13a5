/*
 * Turns per-file flags into episodes: sustained() smooths raw flags into an on/off state, and
 * judge() finds where the stretches of such a state begin.
 */
#include "Episodes.h"

std::vector<bool> sustained(const std::vector<bool> &above, int persistence)
{
    std::vector<bool> on(above.size(), false);
    int run = 0, off = 0;
    bool state = false;
    for (std::size_t i = 0; i < above.size(); ++i) {
        // Each counter resets the other. With persistence 3, the flags 0 1 1 1 0 0 0 switch on at
        // index 3 and off at index 6.
        run = above[i] ? run + 1 : 0;
        off = above[i] ? 0 : off + 1;
        if (!state && run >= persistence)
            state = true;
        else if (state && off >= persistence)
            state = false;
        on[i] = state;
    }
    return on;
}

Judgement judge(const std::vector<bool> &inForce, int files)
{
    Judgement j;
    for (int i = 0; i < files; ++i)
        if (inForce[i] && (i == 0 || !inForce[i - 1])) {
            if (!j.alarmed)
                j.firstFile = i;
            j.alarmed = true;
            ++j.episodes;
            // Of 100 files, a start at file 49 is early and one at file 50 is not.
            j.earlyEpisodes += 2 * i < files ? 1 : 0;
            j.finalFile = i;
        }
    // Until here finalFile marks the latest episode, which may have ended before the last file.
    if (files == 0 || !inForce[files - 1])
        j.finalFile = -1;
    return j;
}

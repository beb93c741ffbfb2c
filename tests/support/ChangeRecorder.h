#pragma once
// Keeps every change notice a player model gave, for tests to count.
#include "player/PlayerObserver.h"

#include <vector>

class ChangeRecorder : public player::PlayerObserver
{
public:
    std::vector<unsigned> changes;

    // Every bit told, in any notice.
    unsigned All() const
    {
        unsigned all = 0;
        for (unsigned what : changes)
            all |= what;
        return all;
    }
    // The notices that told `bit`.
    int Count(unsigned bit) const
    {
        int count = 0;
        for (unsigned what : changes)
            count += (what & bit) != 0;
        return count;
    }
    void OnPlayerChanged(unsigned what) override { changes.push_back(what); }
};

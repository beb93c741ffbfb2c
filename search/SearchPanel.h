#pragma once
#include "app/PagePanel.h"

// Second page: keywords, results, the queue of files to load and two loaders.
class SearchPanel : public PagePanel
{
public:
    explicit SearchPanel(wxWindow* parent);

    bool IsSearching() const { return false; }
    void CloseWhenSearchEnds() {}
};

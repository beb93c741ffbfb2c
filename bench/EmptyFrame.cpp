// The least a toolkit program does before its window shows: an empty frame.
// launch_bench measures it beside the program, on the same display.
#include <wx/app.h>
#include <wx/frame.h>

class EmptyFrameApp : public wxApp
{
public:
    bool OnInit() override
    {
        (new wxFrame(nullptr, wxID_ANY, "empty frame"))->Show();
        return true;
    }
};

wxIMPLEMENT_APP(EmptyFrameApp);

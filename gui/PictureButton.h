#pragma once
// Buttons drawn with three XPM pictures: normal, disabled and under the mouse.
#include <wx/string.h>

class wxBitmapButton;
class wxWindow;

using XpmPicture = const char* const*;

wxBitmapButton* MakePictureButton(wxWindow* parent, long id, XpmPicture normal, XpmPicture disabled,
                                  XpmPicture hover, const wxString& tip);

void SetPictures(wxBitmapButton* button, XpmPicture normal, XpmPicture disabled, XpmPicture hover);

/*
 * Builds bitmap buttons and changes their pictures, one SetPictures call serving both a new button
 * and a later swap.
 */
#include "gui/PictureButton.h"

#include "gui/AccessibleName.h"

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>

wxBitmapButton* MakePictureButton(wxWindow* parent, long id, XpmPicture normal, XpmPicture disabled,
                                  XpmPicture hover, const wxString& tip)
{
    auto* button = new wxBitmapButton(parent, id, wxBitmap(normal), wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW,
                                      wxDefaultValidator, "button");
    // The constructor was given the normal picture alone; the disabled and hover ones come from
    // here.
    SetPictures(button, normal, disabled, hover);
    // Set before the naming below, which takes its text from it.
    button->SetToolTip(tip);
    // A picture says nothing to a screen reader: the tooltip is its name.
    NameAfterToolTip(button);
    return button;
}

void SetPictures(wxBitmapButton* button, XpmPicture normal, XpmPicture disabled, XpmPicture hover)
{
    button->SetBitmapLabel(wxBitmap(normal));
    button->SetBitmapDisabled(wxBitmap(disabled));
    button->SetBitmapCurrent(wxBitmap(hover));
}

// EditField.h: the one line editor, in its five forms. Text is typed and
// erased only at its end; each form takes its own characters up to its own
// length; Enter accepts and Esc cancels.
#pragma once

#include <cstdint>

#include "core/PString.h"

enum FieldForm : uint8_t {
    DirNameField = 1,  // make directory: a box, 8 characters
    RenameField,       // rename: typed over the cursor's cell, 12 (8 for a directory)
    WildcardField,     // change wildcard: row 12 of the disk status panel, 12
    TargetField,       // change target: row 23, 67; ":\" follows the first character
    ParamsField,       // execute with parameters: a box, 44, case kept as typed
};

// The length N of a form's text.
constexpr uint8_t FieldLength(FieldForm form) {
    switch (form) {
    case DirNameField: return 8;
    case RenameField: return 12;
    case WildcardField: return 12;
    case TargetField: return 67;
    case ParamsField: return 44;
    }
    return 0;
}

// Runs the editor in `form`. `text` comes back as the form's N characters,
// blank-padded (callers trim trailing blanks); accepted is set by Enter or
// the accept button, cancelled by Esc or the cancel button. DirNameField
// comes back with both cleared when nothing was typed.
void EditField(FieldForm form, PString<67>& text, uint8_t& accepted, uint8_t& cancelled);

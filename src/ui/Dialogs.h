// Dialogs.h: the confirmation box and the About box.
#pragma once

void ConfirmBox(bool& answer);   // true for Yes, false for No
void AboutBox(bool& done);       // done := true

// SPDX-License-Identifier: MIT
// The system layer both programs share, kafto and kafto-view alike, so that neither links the
// other's code:
//  - output_file.h: every file either program writes, made in a temporary file in the target's
//    folder, synced and renamed into place; a link in the target's place is replaced, never
//    followed; an input is never overwritten; the signal handling that removes an unfinished
//    temporary file.
//  - names.h: file names as the user typed them, their folder and last component, kafto's
//    upper-casing of the last component, and names shown on a terminal without the control
//    characters that would command it.
#pragma once

#include "system/names.h"
#include "system/output_file.h"

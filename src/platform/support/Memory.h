// Handing memory that the program has freed back to the system.
#pragma once

// After a large list is released (a million found files handed to a player, the parts of a
// snapshot taken in), gives the freed heap pages back, so that the resident size returns to
// about what it was before.
void ReleaseFreeMemory();

#pragma once
// Window placement on a screen of 1280 × 800 pixels with the offscreen platform's window
// frames. Qt takes its scale factor and screens when the application is made, so a
// placement test runs itself again, alone, in a child run of its test program.

namespace vexa::test {

// True inside the child run that ExpectPassesOnLaptopScreen starts.
bool OnLaptopScreen();

// Runs the test now running again in a child on that screen at the given scale factor
// ("1", "2") and expects it to pass there.
void ExpectPassesOnLaptopScreen(const char* scale);

}  // namespace vexa::test

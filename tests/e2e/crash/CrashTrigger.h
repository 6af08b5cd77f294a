#pragma once
// Test builds only: the installer built for the crash tests (qev-crashable) crashes at the
// end of start-up in the way QEV_TEST_CRASH names. The shipped qev has no such switch.
void RunTestCrashTrigger();

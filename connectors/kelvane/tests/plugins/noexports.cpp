// A plug-in for tests that lacks the exports a plug-in must have.
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 0;
}

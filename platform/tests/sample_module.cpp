// A tiny library for the loader tests.
extern "C" __attribute__((visibility("default"))) int SampleAdd(int a, int b) {
    return a + b;
}

/* A library that loads but exports no "GetMeta". */
__attribute__((visibility("default"))) int NotTheEntryPoint(void) { return 0; }

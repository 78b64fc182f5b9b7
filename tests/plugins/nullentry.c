/* "GetMeta" exists with the value null: dlsym returns null and dlerror has
   no error to report. */
__asm__(".globl GetMeta\n\t.set GetMeta, 0\n");

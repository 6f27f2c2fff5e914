/* Reads rows of comma-separated features on standard input and prints the
   value of model.c's mox_sr_model for each exactly, in hexadecimal. Cells are
   read as mox-sr reads them: as a double, then rounded to float. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
double mox_sr_model(const float* x);
int main(void) {
  char line[8192];
  float x[64];
  while (fgets(line, sizeof line, stdin)) {
    int n = 0;
    for (char* cell = strtok(line, ",\n"); cell && n < 64; cell = strtok(NULL, ",\n"))
      x[n++] = (float)strtod(cell, NULL);
    printf("%a\n", mox_sr_model(x));
  }
  return 0;
}

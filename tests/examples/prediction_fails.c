/* Preloaded into the scan program so that scoring fails as it does when the
 * tree library cannot evaluate the model: its prediction call reports an
 * error. The arguments are never looked at, so none are declared; the build
 * hides symbols by default, and this one must be seen. */
__attribute__((visibility("default"))) int XGBoosterPredict(void);

int XGBoosterPredict(void) {
    return -1;
}

// Marks that a script of the bundle ran under the page's policy.
window.__corvaneBundleScriptRan = true;
document.documentElement.dataset.bundleScript = "ran";

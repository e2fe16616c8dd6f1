export const base = "fixture";

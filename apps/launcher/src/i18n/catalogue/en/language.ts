export const language = {
  label: "Language",
  changed: (name: string) => `Language changed to ${name}.`,
};
